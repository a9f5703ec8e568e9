# The serial port layer and the serial link (widget-free), and the port choice of the main window.
target_sources(kw_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SerialPort.h ${CMAKE_CURRENT_LIST_DIR}/SerialPortPosix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialLink.h ${CMAKE_CURRENT_LIST_DIR}/SerialLink.cpp)
target_sources(kw_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SerialLinkForm.cpp)
