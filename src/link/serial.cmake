# The serial port layer and the serial link; the port's back end is the platform's.
target_sources(kw_link PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WriteKind.h
  ${CMAKE_CURRENT_LIST_DIR}/SerialPort.h ${CMAKE_CURRENT_LIST_DIR}/SerialPortNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialLink.h ${CMAKE_CURRENT_LIST_DIR}/SerialLink.cpp)
if(WIN32)
  target_sources(kw_link PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/SerialPortWin32.h ${CMAKE_CURRENT_LIST_DIR}/SerialPortWin32.cpp)
  # The ports' names as Device Manager shows them.
  target_link_libraries(kw_link PUBLIC setupapi)
else()
  target_sources(kw_link PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/SerialPortPosix.h ${CMAKE_CURRENT_LIST_DIR}/SerialPortPosix.cpp)
endif()
