kw_add_test(NAME test_version_record SOURCES test_version_record.cpp LIBS kw_core)
kw_add_test(NAME test_window GUI SOURCES test_window.cpp support/WindowFixture.h)
kw_add_test(NAME test_language GUI SOURCES test_language.cpp support/WindowFixture.h)
kw_add_test(NAME test_image_load GUI SOURCES test_image_load.cpp support/WindowFixture.h)
