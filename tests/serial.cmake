# The serial port layer and the serial link, on pseudo-terminals.
kw_add_test(NAME test_serial_port
  SOURCES test_serial_port.cpp support/PtyPair.h support/PtyPair.cpp
  LIBS kw_link)
kw_add_test(NAME test_serial_link
  SOURCES test_serial_link.cpp support/PtyPair.h support/PtyPair.cpp support/FakeSerialPort.h
  LIBS kw_link)
kw_add_test(NAME test_serial_form GUI
  SOURCES test_serial_form.cpp support/PtyPair.h support/PtyPair.cpp support/WindowFixture.h LIBS Qt6::Test)
