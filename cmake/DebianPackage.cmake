# `cpack -G DEB` in a build without the virtual device (preset "release"): corvale-fwupdate,
# stripped, with its udev rule, manual page, bash completion, README, copyright and changelog,
# named and described as Debian names and describes a package, and a postinst that applies the
# udev rule to a device plugged in already. The project packages itself, so the
# package is a native one: its version has no Debian revision, and its changelog is changelog.gz.

set(CPACK_PACKAGE_NAME corvale-fwupdate)
set(CPACK_PACKAGE_CONTACT "Corvale firmware team <firmware@corvale.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the Corvale USB conference device")
# The extended description as the control file shows it: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION [[
corvale-fwupdate writes a firmware package into a Corvale conference device
connected by USB. It finds the device through hidraw, shows the firmware on the
device beside the package's, switches the device into its update mode, writes
every image of the package in checksummed blocks, switches it back and reads
the versions again to confirm the update.

The firmware package is built in; another package file can be given, and is
checked before anything reaches the device. The commands status, update and
inspect serve scripts.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION non-free/utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvale.invalid/firmware")
# Removing needs no script: udev reads its rules again before it handles the next device.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/resources/linux/debian/postinst)
# The scripts' modes as Debian asks for them (0755), whatever the checkout gave the file.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(debian_dir ${CMAKE_BINARY_DIR}/debian)
set(linux_resources ${CMAKE_SOURCE_DIR}/resources/linux)
set(doc_dir share/doc/${CPACK_PACKAGE_NAME})

# The copyright file carries the terms of use as its licence, indented as the format asks
# (a blank line becomes " .").
file(STRINGS ${CMAKE_SOURCE_DIR}/resources/ui/agreement/terms_en.txt terms)
set(LICENSE_TEXT "")
foreach(line IN LISTS terms)
  if(line STREQUAL "")
    string(APPEND LICENSE_TEXT " .\n")
  else()
    string(APPEND LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
string(STRIP "${LICENSE_TEXT}" LICENSE_TEXT)
set(LICENSE_TEXT " ${LICENSE_TEXT}")
# The third-party code compiled into the program, with the notices of the Debian packages it
# came from; the Windows archive's notices come from the same table.
# Debian's interpreter (package python3), whatever else the PATH holds first.
find_program(CORVALE_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(third_party_table ${CMAKE_SOURCE_DIR}/packaging/third-party.tsv)
execute_process(
  COMMAND ${CORVALE_DEBIAN_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/third_party.py copyright-stanzas ${third_party_table} linux
  OUTPUT_VARIABLE THIRD_PARTY_STANZAS
  RESULT_VARIABLE third_party_result)
if(NOT third_party_result EQUAL 0)
  message(FATAL_ERROR "Cannot write the third-party copyright stanzas (${third_party_result})")
endif()
string(STRIP "${THIRD_PARTY_STANZAS}" THIRD_PARTY_STANZAS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${third_party_table} ${CMAKE_SOURCE_DIR}/scripts/third_party.py)
configure_file(${linux_resources}/debian/copyright.in ${debian_dir}/copyright @ONLY)

# The changelog's latest entry names the version being packaged.
file(STRINGS ${linux_resources}/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^corvale-fwupdate \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "resources/linux/debian/changelog needs an entry for ${PROJECT_VERSION} on top")
endif()

# Compressed without a name or a time stamp (gzip -9n), so the package builds reproducibly.
find_program(GZIP gzip REQUIRED)
find_program(HELP2MAN help2man REQUIRED)
set(changelog_gz ${debian_dir}/changelog.gz)
set(man_include ${debian_dir}/corvale-fwupdate.h2m)
set(man_page ${debian_dir}/corvale-fwupdate.1)
add_custom_command(
  OUTPUT ${changelog_gz}
  COMMAND ${GZIP} -9nc ${linux_resources}/debian/changelog > ${changelog_gz}
  DEPENDS ${linux_resources}/debian/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_command(
  OUTPUT ${man_page}.gz
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:corvale-fwupdate> -DBASE=${linux_resources}/corvale-fwupdate.h2m
          -DOUT=${man_include} -P ${CMAKE_SOURCE_DIR}/cmake/ManPageCommands.cmake
  # Run from the PATH, so that the usage line names the program and not the build folder.
  COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:corvale-fwupdate>:$ENV{PATH}"
          ${HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
          "--name=${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" --include=${man_include} --output=${man_page}
          corvale-fwupdate
  COMMAND ${GZIP} -9nf ${man_page}
  DEPENDS corvale-fwupdate ${linux_resources}/corvale-fwupdate.h2m ${CMAKE_SOURCE_DIR}/cmake/ManPageCommands.cmake
  COMMENT "Generating the manual page from the program's help"
  VERBATIM)
add_custom_target(corvale_debian_files ALL DEPENDS ${changelog_gz} ${man_page}.gz)

install(FILES ${man_page}.gz DESTINATION share/man/man1)
install(FILES ${linux_resources}/corvale-fwupdate.bash DESTINATION share/bash-completion/completions
        RENAME corvale-fwupdate)
# The README is where --help sends the reader (src/cli/CMakeLists.txt): the JSON keys, the exit
# codes, the access rules; beside it the rule for machines without a logged-in user.
install(FILES ${debian_dir}/copyright ${changelog_gz} ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${doc_dir})
install(FILES ${linux_resources}/70-corvale-group.rules DESTINATION ${doc_dir}/examples)

include(CPack)
