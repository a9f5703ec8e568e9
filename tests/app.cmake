kw_add_test(NAME test_version_record GUI SOURCES test_version_record.cpp)
kw_add_test(NAME test_intel_hex SOURCES test_intel_hex.cpp support/HexImage.h LIBS kw_image)
kw_add_test(NAME test_sha256 SOURCES test_sha256.cpp LIBS kw_image)
kw_add_test(NAME test_window GUI SOURCES test_window.cpp support/WindowFixture.h)
kw_add_test(NAME test_language GUI SOURCES test_language.cpp support/WindowFixture.h)
kw_add_test(NAME test_image_load GUI SOURCES test_image_load.cpp support/WindowFixture.h)
kw_add_test(NAME test_demo GUI SOURCES test_demo.cpp support/WindowFixture.h)
# Captions, position, hints and layout as an X server and its window manager show them.
kw_add_test(NAME test_desktop X11 SOURCES test_desktop.cpp support/WindowFixture.h)
if(KILNWISE_GUI)
  # Without a window manager nobody but the program places the window.
  add_test(NAME test_desktop_no_wm COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/x11/on_xvfb.sh --no-wm
    $<TARGET_FILE:test_desktop> --gtest_filter=DesktopTest.MainWindowOpensCentred:DesktopTest.CaptionsOfEveryWindowInBothLanguages)
  set_tests_properties(test_desktop_no_wm PROPERTIES TIMEOUT 300
    ENVIRONMENT "XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime;LC_ALL=C.UTF-8")
  # The installed tree and every program's --help and --version.
  add_test(NAME test_install COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_check.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(test_install PROPERTIES TIMEOUT 120 RESOURCE_LOCK install_manifest
    ENVIRONMENT "XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime")
  # "cmake --install --prefix ~/.local" as a user without root.
  add_test(NAME test_install_user COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/user_install_check.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(test_install_user PROPERTIES TIMEOUT 120 RESOURCE_LOCK install_manifest SKIP_RETURN_CODE 77)
endif()
