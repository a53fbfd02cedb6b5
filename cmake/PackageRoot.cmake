# The package-signing root that the executable trusts, built into it as a
# constant byte array (net/BuiltInRoot.h), and the test packages signed
# under the root of the test build.
#
# VELTO_PACKAGE_ROOT: the DER certificate to build in. A release build names
# the maker's real root here. Left empty, the build picks:
#   - with tests (VELTO_BUILD_TESTS, Windows): the root of a test PKI that the
#     build makes in <build>/package-pki with tools/make-package-pki.sh, so the
#     executable, its tests and a demo run from this build tree all trust the
#     root the test packages are signed under;
#   - otherwise: the release root recorded in certs/ (certs/release-root.der)
#     or, while none is recorded, certs/package-root.der, a placeholder whose
#     key was thrown away. An executable built with it rejects every package.
#
# For the tests (Windows build with tests):
#   VELTO_PACKAGE_PKI_DIR                 <build>/package-pki (certificates, keys)
#   VELTO_TEST_PACKAGES_DIR               <build>/packages (made by target test_packages)
#   VELTO_PACKAGE_PKI_DIR_WINDOWS,
#   VELTO_TEST_PACKAGES_DIR_WINDOWS       the same as Wine sees them (Z:\...)
#   package_pki                           target that makes the test PKI
#   velto_use_test_packages(<target>)     see below
#
# Run as a script (cmake -DDER=... -DOUT=... -P PackageRoot.cmake), it writes
# the source that defines the byte array; -DNAME=... -DHEADER=... name
# another array (default kBuiltInRootCertificate in net/BuiltInRoot.h).

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT NAME)
    set(NAME kBuiltInRootCertificate)
    set(HEADER net/BuiltInRoot.h)
  endif()
  file(READ "${DER}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Every DER certificate starts with a SEQUENCE tag; this catches a PEM file
  # or anything else named by mistake before it is built in.
  if(size EQUAL 0 OR NOT hex MATCHES "^30")
    message(FATAL_ERROR "${DER} is not a DER-encoded certificate")
  endif()
  # Twelve bytes a line.
  string(REGEX REPLACE "(..)" "0x\\1, " bytes "${hex}")
  string(REPEAT "0x.., " 12 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  string(STRIP "${bytes}" bytes)
  string(REGEX REPLACE " \n" "\n" bytes "${bytes}")
  file(WRITE "${OUT}" "// Generated at build time from ${DER}; do not edit.
#include \"${HEADER}\"

namespace velto {

const unsigned char ${NAME}[] = {
    ${bytes}
};
const unsigned long ${NAME}Size = ${size};

}  // namespace velto
")
  return()
endif()

set(VELTO_PACKAGE_ROOT "" CACHE FILEPATH
    "DER certificate of the package-signing root to build in (empty: the default for this build)")

if(NOT WIN32)
  # The native build has neither the executable nor Wine tests; like
  # velto_windows_test, the function is there and does nothing.
  function(velto_use_test_packages target)
  endfunction()
  return()
endif()

if(VELTO_BUILD_TESTS)
  set(VELTO_PACKAGE_PKI_DIR ${CMAKE_BINARY_DIR}/package-pki)
  set(VELTO_TEST_PACKAGES_DIR ${CMAKE_BINARY_DIR}/packages)
  # The prefix's drive Z: is the Unix root.
  string(REPLACE "/" "\\" VELTO_TEST_PACKAGES_DIR_WINDOWS "Z:${VELTO_TEST_PACKAGES_DIR}")
  string(REPLACE "/" "\\" VELTO_PACKAGE_PKI_DIR_WINDOWS "Z:${VELTO_PACKAGE_PKI_DIR}")

  # Only the files that the build uses are named; the script makes more.
  set(VELTO_PACKAGE_PKI_FILES)
  foreach(name root intermediate signer direct-signer wrong-root wrong-signer expired-signer
               expired-intermediate expired-intermediate-signer loop-a loop-b loop-signer
               long-signer long-signer-30 long-signer-31 long-signer-32
               impostor-intermediate non-ca-intermediate non-ca-signer path-length-ca
               path-length-sub path-length-signer path-length-direct-signer tls-server-signer
               no-usage-signer)
    list(APPEND VELTO_PACKAGE_PKI_FILES ${VELTO_PACKAGE_PKI_DIR}/${name}.pem)
  endforeach()
  list(APPEND VELTO_PACKAGE_PKI_FILES ${VELTO_PACKAGE_PKI_DIR}/root.der
              ${VELTO_PACKAGE_PKI_DIR}/long-chain.pem ${VELTO_PACKAGE_PKI_DIR}/long-chain-30.pem
              ${VELTO_PACKAGE_PKI_DIR}/long-chain-31.pem ${VELTO_PACKAGE_PKI_DIR}/long-chain-32.pem)
  add_custom_command(
    OUTPUT ${VELTO_PACKAGE_PKI_FILES}
    COMMAND /bin/sh ${CMAKE_SOURCE_DIR}/tools/make-package-pki.sh ${VELTO_PACKAGE_PKI_DIR}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-package-pki.sh
    COMMENT "Making the package-signing test PKI"
    VERBATIM)
  add_custom_target(package_pki DEPENDS ${VELTO_PACKAGE_PKI_FILES})

  # velto_use_test_packages(<target>): the target is built after the test
  # packages and gets two wide-string literals naming the folders as Wine
  # sees them: VELTO_TEST_PACKAGES_DIR (the packages, installer.exe) and
  # VELTO_PACKAGE_PKI_DIR (certificates and keys they were signed with).
  function(velto_use_test_packages target)
    add_dependencies(${target} test_packages)
    foreach(name VELTO_TEST_PACKAGES_DIR VELTO_PACKAGE_PKI_DIR)
      string(REPLACE "\\" "\\\\" literal "${${name}_WINDOWS}")
      target_compile_definitions(${target} PRIVATE "${name}=L\"${literal}\"")
    endforeach()
  endfunction()
endif()

if(VELTO_PACKAGE_ROOT)
  set(package_root ${VELTO_PACKAGE_ROOT})
  if(NOT EXISTS ${package_root})
    message(FATAL_ERROR "VELTO_PACKAGE_ROOT: ${package_root} does not exist")
  endif()
  if(VELTO_BUILD_TESTS)
    message(WARNING "VELTO_PACKAGE_ROOT is set: the executable built here will not accept "
                    "the test packages, which are signed under ${VELTO_PACKAGE_PKI_DIR}/root.der")
  endif()
elseif(VELTO_BUILD_TESTS)
  set(package_root ${VELTO_PACKAGE_PKI_DIR}/root.der)
else()
  set(package_root ${VELTO_RELEASE_ROOT_DER})
endif()
message(STATUS "Package-signing root built in: ${package_root}")

set(generated ${CMAKE_BINARY_DIR}/generated/net/BuiltInRoot.cpp)
add_custom_command(
  OUTPUT ${generated}
  COMMAND ${CMAKE_COMMAND} -DDER=${package_root} -DOUT=${generated}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${package_root} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Building in the package-signing root"
  VERBATIM)
# The command belongs to this folder and velto_net to net/: a target here
# makes the file, and velto_net waits for it.
add_custom_target(velto_built_in_root DEPENDS ${generated})
add_dependencies(velto_net velto_built_in_root)
target_sources(velto_net PRIVATE ${generated})
