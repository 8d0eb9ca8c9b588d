# Where the application looks for updates, and the minisign public key that
# release installers must be signed with. Both are built into the program:
# nothing at run time (no setting, no environment variable) can change
# which key an installer is checked against.
set(ORVEL_UPDATER_ENDPOINT "https://releases.orvel.app/latest.json"
  CACHE STRING "The update feed's address (https, path /latest.json)")
set(ORVEL_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEY0RjBGQUIzRjUxMjJERDEKUldUUkxSTDFzL3J3OU5yTi9zZiswa0g4N0I3b0txUXJYTUdlYW5WL2YrKzJTK2czWUxySXJhYVcK"
  CACHE STRING "The base64 text of the minisign public-key file release installers are signed with")

if(NOT "${ORVEL_UPDATER_ENDPOINT}" MATCHES "^https://")
  message(FATAL_ERROR "ORVEL_UPDATER_ENDPOINT must be an https:// address")
endif()
if(NOT "${ORVEL_UPDATER_PUBKEY}" MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "ORVEL_UPDATER_PUBKEY must be base64 text")
endif()

# Given to the application library's compile (src/app/context.cpp reads them).
set(ORVEL_UPDATER_DEFINITIONS
  ORVEL_UPDATER_ENDPOINT="${ORVEL_UPDATER_ENDPOINT}"
  ORVEL_UPDATER_PUBKEY="${ORVEL_UPDATER_PUBKEY}")
