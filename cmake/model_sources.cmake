# Where models and faster builds are downloaded from, and the published
# SHA-256 digests of the faster builds (their parts and their joined files).
# A digest left empty makes its build impossible to download: nothing is
# installed that cannot be verified.
set(ORVEL_WHISPER_MODEL_REPOSITORY "https://huggingface.co/ggerganov/whisper.cpp/resolve/main"
  CACHE STRING "The Whisper ggml model repository, up to and including /resolve/main")
set(ORVEL_IVRIT_MODEL_FILE
  "https://huggingface.co/ivrit-ai/whisper-large-v3-turbo-ggml/resolve/main/ggml-model.bin"
  CACHE STRING "The address of the ivrit-ai model file")
set(ORVEL_MODEL_RELEASE_ADDRESS "https://releases.orvel.app/models"
  CACHE STRING "The faster builds' release address")

set(ORVEL_MODEL_DIGESTS
  ORVEL_IVRIT_Q8_0_SHA256 ORVEL_IVRIT_Q8_0_PART1_SHA256 ORVEL_IVRIT_Q8_0_PART2_SHA256
  ORVEL_IVRIT_Q8_0_PART3_SHA256
  ORVEL_IVRIT_Q5_0_SHA256 ORVEL_IVRIT_Q5_0_PART1_SHA256 ORVEL_IVRIT_Q5_0_PART2_SHA256)
foreach(digest ${ORVEL_MODEL_DIGESTS})
  set(${digest} "" CACHE STRING "SHA-256 of a faster build file (64 lowercase hex digits)")
  if(NOT "${${digest}}" STREQUAL "" AND NOT "${${digest}}" MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${digest} must be 64 lowercase hexadecimal digits")
  endif()
  string(LENGTH "${${digest}}" digest_length)
  if(NOT digest_length EQUAL 0 AND NOT digest_length EQUAL 64)
    message(FATAL_ERROR "${digest} must be 64 lowercase hexadecimal digits")
  endif()
endforeach()
foreach(host ORVEL_WHISPER_MODEL_REPOSITORY ORVEL_IVRIT_MODEL_FILE ORVEL_MODEL_RELEASE_ADDRESS)
  if(NOT "${${host}}" MATCHES "^https://")
    message(FATAL_ERROR "${host} must be an https:// address")
  endif()
endforeach()

set(ORVEL_MODEL_SOURCE_DEFINITIONS
  ORVEL_WHISPER_MODEL_REPOSITORY="${ORVEL_WHISPER_MODEL_REPOSITORY}"
  ORVEL_IVRIT_MODEL_FILE="${ORVEL_IVRIT_MODEL_FILE}"
  ORVEL_MODEL_RELEASE_ADDRESS="${ORVEL_MODEL_RELEASE_ADDRESS}")
foreach(digest ${ORVEL_MODEL_DIGESTS})
  list(APPEND ORVEL_MODEL_SOURCE_DEFINITIONS ${digest}="${${digest}}")
endforeach()
# The engine library's files are compiled in units of several, so the
# definitions are the library's.
target_compile_definitions(orvel_engine PRIVATE ${ORVEL_MODEL_SOURCE_DEFINITIONS})
