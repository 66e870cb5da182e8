# The plain-text readmes for Windows users, made from README.md at build time so that they cannot
# drift from it, and (for the Windows build) the release: `cmake --build --preset windows-i686
# --target package` leaves build/windows-i686/release/ with the zip, the DLL and SHA256SUMS.
# The release is made with every build, so that the tests check the very files a user gets.
set(QUILLMOTE_READMES ${PROJECT_BINARY_DIR}/readme-en.txt ${PROJECT_BINARY_DIR}/readme-ja.txt)
foreach(part en ja)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/readme-${part}.txt
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/readme-text.sh ${PROJECT_SOURCE_DIR}/README.md ${part}
            ${PROJECT_BINARY_DIR}/readme-${part}.txt
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/readme-text.sh
    COMMENT "Making readme-${part}.txt from README.md")
endforeach()
add_custom_target(readmes ALL DEPENDS ${QUILLMOTE_READMES})

if(WIN32)
  # A build folder that once packed with CPack keeps its configuration, which reserves the name.
  file(REMOVE ${PROJECT_BINARY_DIR}/CPackConfig.cmake ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
  set(QUILLMOTE_RELEASE_DIR ${PROJECT_BINARY_DIR}/release)
  set(QUILLMOTE_RELEASE_ZIP quillmote-${PROJECT_VERSION}-win32.zip)
  add_custom_command(
    OUTPUT ${QUILLMOTE_RELEASE_DIR}/${QUILLMOTE_RELEASE_ZIP} ${QUILLMOTE_RELEASE_DIR}/SHA256SUMS
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/make-release.sh ${PROJECT_SOURCE_DIR}
            $<TARGET_FILE:quillmote> ${PROJECT_BINARY_DIR} ${QUILLMOTE_RELEASE_DIR}
            ${QUILLMOTE_RELEASE_ZIP}
    DEPENDS quillmote ${QUILLMOTE_READMES} ${PROJECT_SOURCE_DIR}/LICENSE
            ${PROJECT_SOURCE_DIR}/cmake/make-release.sh
    COMMENT "Packing ${QUILLMOTE_RELEASE_ZIP}")
  add_custom_target(package ALL
    DEPENDS ${QUILLMOTE_RELEASE_DIR}/${QUILLMOTE_RELEASE_ZIP} ${QUILLMOTE_RELEASE_DIR}/SHA256SUMS)
endif()
