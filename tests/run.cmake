# The runner: its waits, discovery shared by several runners, and the writes it carries out.
kw_add_test(NAME test_runner
  SOURCES test_runner.cpp support/FakeClock.h support/FakeSerialPort.h support/PtyPair.h support/PtyPair.cpp
  LIBS kw_run kw_fakehid)
