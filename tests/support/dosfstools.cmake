# lockpad_use_dosfstools(<target>): lets a test judge FAT images with
# dosfstools' fsck.fat and fatlabel. Native builds only: the Windows test
# programs run under Wine and judge by the simulated machine's own reader.
if(NOT WIN32)
  find_program(LOCKPAD_FSCK_FAT_PROGRAM fsck.fat PATHS /usr/sbin /sbin)
  find_program(LOCKPAD_FATLABEL_PROGRAM fatlabel PATHS /usr/sbin /sbin)
endif()

function(lockpad_use_dosfstools target)
  if(LOCKPAD_FSCK_FAT_PROGRAM AND LOCKPAD_FATLABEL_PROGRAM)
    target_compile_definitions(${target} PRIVATE
      LOCKPAD_FSCK_FAT="${LOCKPAD_FSCK_FAT_PROGRAM}"
      LOCKPAD_FATLABEL="${LOCKPAD_FATLABEL_PROGRAM}")
  elseif(NOT WIN32)
    message(WARNING "dosfstools (fsck.fat, fatlabel) not found: FAT images go unjudged by it")
  endif()
endfunction()
