# Run by CPack on the staged tree, before the package is made (CPACK_PRE_BUILD_SCRIPTS): what a
# Debian package holds that an installation does not. Programs without the sections that only
# name the compiler (CPack has stripped them already), man pages compressed, the changelog that
# every package carries, and the modes that dpkg-deb copies as they are, whatever the umask was.
set(kw_root "${CPACK_TEMPORARY_DIRECTORY}")
set(kw_usr "${kw_root}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(kw_gzip file)
  # -n: no name or time stamp inside, so that the same input makes the same package.
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

file(GLOB kw_programs "${kw_usr}/bin/*")
foreach(program IN LISTS kw_programs)
  execute_process(COMMAND "${CPACK_KILNWISE_STRIP}" --remove-section=.comment --remove-section=.note
                          "${program}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed")
  endif()
endforeach()

file(GLOB_RECURSE kw_man_pages "${kw_usr}/${CPACK_KILNWISE_MANDIR}/*.[1-9]")
foreach(page IN LISTS kw_man_pages)
  kw_gzip("${page}")
endforeach()

# The time stamp follows SOURCE_DATE_EPOCH where it is set (scripts/package-deb.sh sets it to
# the last commit's time).
string(TIMESTAMP KILNWISE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(kw_changelog "${kw_usr}/share/doc/${CPACK_PACKAGE_NAME}/changelog")
configure_file("${CPACK_KILNWISE_CHANGELOG_IN}" "${kw_changelog}" @ONLY)
kw_gzip("${kw_changelog}")

execute_process(COMMAND chmod -R u=rwX,go=rX "${kw_root}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "chmod on ${kw_root} failed")
endif()
