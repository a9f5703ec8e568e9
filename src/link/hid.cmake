# The USB HID link: report descriptor parsing, the hidapi back end, discovery and the open link.
target_sources(kw_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HidDevice.h
  ${CMAKE_CURRENT_LIST_DIR}/HidDescriptor.h ${CMAKE_CURRENT_LIST_DIR}/HidDescriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidapiBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidLink.h ${CMAKE_CURRENT_LIST_DIR}/HidLink.cpp)
