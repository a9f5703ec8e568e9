# kilnwise-cli: the command-line flasher. Its logic is the library kw_cli (also used by the tests);
# it needs Qt Core only.
add_library(kw_cli STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CliTexts.h ${CMAKE_CURRENT_LIST_DIR}/CliTexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliOptions.h ${CMAKE_CURRENT_LIST_DIR}/CliOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliConsole.h ${CMAKE_CURRENT_LIST_DIR}/CliConsole.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliSession.h ${CMAKE_CURRENT_LIST_DIR}/CliSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliList.cpp)
target_link_libraries(kw_cli PUBLIC kw_core)

add_executable(kilnwise-cli ${CMAKE_CURRENT_LIST_DIR}/CliMain.cpp)
target_link_libraries(kilnwise-cli PRIVATE kw_cli)
install(TARGETS kilnwise-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
