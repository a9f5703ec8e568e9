target_sources(kw_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TForm1.h ${CMAKE_CURRENT_LIST_DIR}/TForm1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FirmwareView.h
  ${CMAKE_CURRENT_LIST_DIR}/Language.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionRecord.h ${CMAKE_CURRENT_LIST_DIR}/VersionRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Application.h ${CMAKE_CURRENT_LIST_DIR}/Application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources.qrc)

target_sources(kw_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Demo.h ${CMAKE_CURRENT_LIST_DIR}/Demo.cpp)
target_link_libraries(kw_gui PUBLIC kw_sim)
target_compile_definitions(kw_gui PRIVATE
  KILNWISE_SAMPLE_INSTALL_DIR="${CMAKE_INSTALL_FULL_DATADIR}/kilnwise"
  KILNWISE_SAMPLE_SOURCE_DIR="${PROJECT_SOURCE_DIR}/packaging/sample")

add_executable(kilnwise ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(kilnwise PRIVATE kw_gui)
install(TARGETS kilnwise RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
