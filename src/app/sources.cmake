target_sources(kw_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LinkState.h ${CMAKE_CURRENT_LIST_DIR}/LinkState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionRecord.h ${CMAKE_CURRENT_LIST_DIR}/VersionRecord.cpp)
target_sources(kw_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TForm1.h ${CMAKE_CURRENT_LIST_DIR}/TForm1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Language.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Application.h ${CMAKE_CURRENT_LIST_DIR}/Application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources.qrc)

add_executable(kilnwise ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(kilnwise PRIVATE kw_gui)
install(TARGETS kilnwise RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
