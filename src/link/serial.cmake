# The serial port layer and the serial link.
target_sources(kw_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WriteKind.h
  ${CMAKE_CURRENT_LIST_DIR}/SerialPort.h ${CMAKE_CURRENT_LIST_DIR}/SerialPortPosix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialLink.h ${CMAKE_CURRENT_LIST_DIR}/SerialLink.cpp)
