kw_add_test(NAME test_status_codes SOURCES test_status_codes.cpp LIBS kw_core)
kw_add_test(NAME test_transfer GUI SOURCES test_transfer.cpp support/FakeSerialPort.h support/WindowFixture.h LIBS kw_fakehid)
kw_add_test(NAME test_programming GUI SOURCES test_programming.cpp support/WindowFixture.h LIBS kw_fakehid kw_sim)
kw_add_test(NAME test_poll_fuzz GUI SOURCES test_poll_fuzz.cpp support/FakeSerialPort.h support/WindowFixture.h LIBS kw_fakehid)
