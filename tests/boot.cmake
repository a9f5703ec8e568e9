# The session core against a clock and links the test controls, and the window programming the
# simulated bootloader end to end.
kw_add_test(NAME test_session SOURCES test_session.cpp support/FakeClock.h LIBS kw_boot)
kw_add_test(NAME test_session_fuzz SOURCES test_session_fuzz.cpp support/FakeClock.h LIBS kw_boot)
# The keyboard-only run presses keys as a person does, shortcuts included (Qt's test library).
find_package(Qt6 REQUIRED COMPONENTS Test)
kw_add_test(NAME test_programming GUI SOURCES test_programming.cpp support/WindowFixture.h LIBS kw_fakehid kw_sim Qt6::Test)
# The bytes on the wire as literal values.
kw_add_test(NAME test_wire SOURCES test_wire.cpp LIBS kw_boot)
