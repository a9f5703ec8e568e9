# The USB HID link: report descriptor parsing, the platform's back end (hidapi, or SetupAPI and
# hid.dll on Windows), discovery and the open link.
target_sources(kw_link PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HidDevice.h
  ${CMAKE_CURRENT_LIST_DIR}/HidDescriptor.h ${CMAKE_CURRENT_LIST_DIR}/HidDescriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidLink.h ${CMAKE_CURRENT_LIST_DIR}/HidLink.cpp)
if(WIN32)
  target_sources(kw_link PRIVATE ${CMAKE_CURRENT_LIST_DIR}/HidWin32Backend.cpp)
  target_link_libraries(kw_link PUBLIC setupapi hid)
else()
  target_sources(kw_link PRIVATE ${CMAKE_CURRENT_LIST_DIR}/HidapiBackend.cpp)
  target_link_libraries(kw_link PUBLIC PkgConfig::HIDAPI)
endif()
