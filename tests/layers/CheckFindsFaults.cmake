# Runs cmake/CheckLayers.cmake on a small source tree with known includes: it must fail, name every
# include against the layers and none of the allowed ones.
file(REMOVE_RECURSE ${WORK})
function(source path)
  file(WRITE ${WORK}/${path} "${ARGN}\n")
endfunction()
# Allowed: own folder, layers below, the option records from the profiles, system headers.
source(medialib/Lib.h "#include <dlfcn.h>\n#include \"medialib/Other.h\"")
source(engine/Good.cpp "#include \"engine/CustomFFmpeg.h\"\n#include \"probe/AVProbe.h\"\n#include <libavcodec/avcodec.h>")
source(component/Good.cpp "#include \"component/OptionRecords.h\"\n#include \"engine/CustomFFmpeg.h\"")
source(profiles/Good.h "#include \"component/OptionRecords.h\"\n#include \"profiles/Catalogue.h\"")
source(cli/Good.cpp "#include \"profiles/Catalogue.h\"\n  #  include \"component/EngineComponent.h\"")
# Against the layers: upward, across, and a relative path out of the folder.
source(engine/Upward.cpp "#include \"component/FFmpegTask.h\"")
source(probe/Upward.h "#include \"engine/CustomFFmpeg.h\"")
source(profiles/Across.cpp "#include \"component/EngineComponent.h\"\n#include \"engine/CustomFFmpeg.h\"")
source(cli/Across.cpp "#include \"workspace/Form1.h\"")
source(medialib/Relative.cpp "#include \"../probe/AVProbe.h\"")

execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK} -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
set(report "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "The check passed a tree with includes against the layers:\n${report}")
endif()
foreach(expected "engine/Upward.cpp: includes component/FFmpegTask.h" "probe/Upward.h: includes engine/CustomFFmpeg.h"
        "profiles/Across.cpp: includes component/EngineComponent.h" "profiles/Across.cpp: includes engine/CustomFFmpeg.h"
        "cli/Across.cpp: includes workspace/Form1.h" "medialib/Relative.cpp: includes ../probe/AVProbe.h")
  string(FIND "${report}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The check did not report \"${expected}\":\n${report}")
  endif()
endforeach()
string(FIND "${report}" "Good" good)
if(NOT good EQUAL -1)
  message(FATAL_ERROR "The check reported an allowed include:\n${report}")
endif()
message(STATUS "The check reports every include against the layers and no other")
