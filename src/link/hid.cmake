# The USB HID link: report descriptor parsing, the hidapi back end, discovery and the reader.
target_sources(kw_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HidDevice.h
  ${CMAKE_CURRENT_LIST_DIR}/HidDescriptor.h ${CMAKE_CURRENT_LIST_DIR}/HidDescriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidapiBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidLink.h ${CMAKE_CURRENT_LIST_DIR}/HidLink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidThread.h ${CMAKE_CURRENT_LIST_DIR}/HidThread.cpp)
target_sources(kw_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/HidLinkForm.cpp)
