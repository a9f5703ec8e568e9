# The resources of a Windows program: its manifest and a version resource, both from the
# project's version. The manifest is a template too (@PROJECT_VERSION_MAJOR@ and so on).
#   kw_windows_resources(target NAME kilnwise DESCRIPTION "..." MANIFEST path/to/x.manifest.in)
function(kw_windows_resources target)
  cmake_parse_arguments(KW_RC "" "NAME;DESCRIPTION;MANIFEST" "" ${ARGN})
  enable_language(RC)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  configure_file(${KW_RC_MANIFEST} ${dir}/${KW_RC_NAME}.manifest @ONLY)
  set(KW_RC_MANIFEST ${dir}/${KW_RC_NAME}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-resources.rc.in ${dir}/${KW_RC_NAME}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${KW_RC_NAME}.rc)
  set_property(SOURCE ${dir}/${KW_RC_NAME}.rc APPEND PROPERTY OBJECT_DEPENDS ${dir}/${KW_RC_NAME}.manifest)
endfunction()
