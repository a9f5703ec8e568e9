# The runner: its waits, discovery shared by several runners, and the writes it carries out.
kw_add_test(NAME test_runner
  SOURCES test_runner.cpp support/FakeClock.h support/FakeSerialPort.h support/PtyPair.h support/PtyPair.cpp
  LIBS kw_run kw_fakehid)
# The loop: deadlines into time-outs, shared handles, any number of handles, the interrupt.
kw_add_test(NAME test_loop SOURCES test_loop.cpp support/FakeClock.h LIBS kw_run)
