# The text layer: names made safe for the log.
kw_add_test(NAME test_escape_controls SOURCES test_escape_controls.cpp LIBS kw_text)
# What both windows show of the same data: the firmware view's text, the About text, the version record.
kw_add_test(NAME test_program_texts SOURCES test_program_texts.cpp LIBS kw_text)
# The text tables, every entry in both languages.
kw_add_test(NAME test_texts SOURCES test_texts.cpp LIBS kw_text)
