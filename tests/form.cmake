# The form model: what a window decides, without a window.
kw_add_test(NAME test_form SOURCES form/test_form.cpp support/FakeClock.h support/FakeSerialPort.h
  support/TempDir.h LIBS kw_form)
