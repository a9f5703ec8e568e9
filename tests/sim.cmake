# The bootloader simulator: its protocol core and the pseudo-terminal front end.
kw_add_test(NAME test_bootloader_core SOURCES test_bootloader_core.cpp LIBS kw_sim)
kw_add_test(NAME test_pty_simulator SOURCES test_pty_simulator.cpp support/PtyPair.h support/PtyPair.cpp
  LIBS kw_sim TIMEOUT 120)
