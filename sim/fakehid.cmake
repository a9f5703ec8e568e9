# The in-process fake HID device and back end (tests and the demo).
add_library(kw_fakehid STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FakeHidDevice.h ${CMAKE_CURRENT_LIST_DIR}/FakeHidDevice.cpp)
target_include_directories(kw_fakehid PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kw_fakehid PUBLIC kw_sim kw_link)
