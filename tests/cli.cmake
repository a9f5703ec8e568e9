# kilnwise-cli: the real program against the simulator on pseudo-terminals, and its HID path
# in-process against the fake HID device.
kw_add_test(NAME test_cli
  SOURCES test_cli.cpp support/CliProcess.h support/CliProcess.cpp support/PtyPair.h support/PtyPair.cpp
  LIBS kw_cli kw_sim kw_fakehid)
target_compile_definitions(test_cli PRIVATE KW_CLI_PROGRAM="$<TARGET_FILE:kilnwise-cli>"
  KW_SIM_PROGRAM="$<TARGET_FILE:kilnwise-sim>")
add_dependencies(test_cli kilnwise-cli kilnwise-sim)
if(KILNWISE_TSAN)
  set_property(TEST test_cli APPEND PROPERTY ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp")
endif()

# The command line's texts in both languages, its result words and its JSON strings: no process,
# no device.
kw_add_test(NAME test_cli_texts SOURCES test_cli_texts.cpp LIBS kw_cli TIMEOUT 60)

# How a run's outcome is told: a station's exit code, the record's times, the Russian summary, a
# file without read access.
kw_add_test(NAME test_cli_outcomes
  SOURCES test_cli_outcomes.cpp support/CliProcess.h support/CliProcess.cpp support/PtyPair.h support/PtyPair.cpp
  LIBS kw_cli kw_sim kw_fakehid TIMEOUT 120)
target_compile_definitions(test_cli_outcomes PRIVATE KW_CLI_PROGRAM="$<TARGET_FILE:kilnwise-cli>")
add_dependencies(test_cli_outcomes kilnwise-cli)
