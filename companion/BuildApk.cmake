# Assembles, packs, aligns and signs the companion app:
#
#   cmake -DSMALI=... -DAAPT=... -DZIPALIGN=... -DAPKSIGNER=... -DFRAMEWORK_RES=...
#         -DMANIFEST=... -DRES=... -DSMALI_DIR=... -DMIN_SDK=... -DKEY=... -DCERT=...
#         -DWORK=... -DOUT=... -P BuildApk.cmake
#
# Debian has no android.jar and no dexer, so the code is written in smali and
# assembled straight into classes.dex; aapt compiles the manifest and the texts
# against the platform's framework-res.apk.
foreach(var SMALI AAPT ZIPALIGN APKSIGNER FRAMEWORK_RES MANIFEST RES SMALI_DIR MIN_SDK KEY CERT WORK OUT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "BuildApk.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(step)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "Building the companion app failed (${rc}): ${line}")
  endif()
endfunction()

step("${SMALI}" assemble --api "${MIN_SDK}" -o classes.dex "${SMALI_DIR}")
# smali reports some errors in the sources and still exits with 0.
if(NOT EXISTS "${WORK}/classes.dex")
  message(FATAL_ERROR "Building the companion app failed: smali made no classes.dex from ${SMALI_DIR}")
endif()
step("${AAPT}" package -f -M "${MANIFEST}" -S "${RES}" -I "${FRAMEWORK_RES}" -F unaligned.apk)
# aapt stores the path as given: run where classes.dex sits so it lands at the root.
step("${AAPT}" add unaligned.apk classes.dex)
step("${ZIPALIGN}" -f -p 4 unaligned.apk aligned.apk)
step("${APKSIGNER}" sign --key "${KEY}" --cert "${CERT}" --out signed.apk aligned.apk)

get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(COPY_FILE "${WORK}/signed.apk" "${OUT}")
