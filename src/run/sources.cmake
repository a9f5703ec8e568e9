# The runner: one session with its links and HID discovery, and what it waits for; the loop
# that waits for any number of them.
target_sources(kw_run PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Runner.h ${CMAKE_CURRENT_LIST_DIR}/Runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidDiscovery.h ${CMAKE_CURRENT_LIST_DIR}/HidDiscovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Wakeup.h
  ${CMAKE_CURRENT_LIST_DIR}/Wait.h ${CMAKE_CURRENT_LIST_DIR}/Loop.h ${CMAKE_CURRENT_LIST_DIR}/Loop.cpp)
if(WIN32)
  target_sources(kw_run PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WakeupWin32.cpp ${CMAKE_CURRENT_LIST_DIR}/WaitWin32.cpp)
else()
  target_sources(kw_run PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WakeupPosix.cpp ${CMAKE_CURRENT_LIST_DIR}/WaitPosix.cpp)
endif()
