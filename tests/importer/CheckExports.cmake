# What the plug-in exports: only its C entry points, and no writer or encoder code inside.
# Run as cmake -DNM=<nm> -DPLUGIN=<module> -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${PLUGIN}
                OUTPUT_VARIABLE exported RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX REPLACE "\n$" "" exported "${exported}")
string(REPLACE "\n" ";" exported "${exported}")
list(SORT exported)
set(expected AllocMetadataImporterPluginType DeallocMetadataImporterPluginType GetMetadataForFile
             MetadataImporterPluginFactory)
if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "exports are '${exported}', expected '${expected}'")
endif()
execute_process(COMMAND ${NM} -C ${PLUGIN} OUTPUT_VARIABLE all RESULT_VARIABLE rc)
foreach(name QG4ImageWriter QG3EncoderTool JpegImageWriter PNGImageWriter TIFFImageWriter)
    string(FIND "${all}" "${name}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "the plug-in holds writing code: ${name}")
    endif()
endforeach()
# The LiDAR side enters through the header reader only: no progress reporter, whose signal
# handlers would take the host's signals.
foreach(name PercentProgressDelegate sigaction)
    string(FIND "${all}" "${name}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "the plug-in holds signal-taking code: ${name}")
    endif()
endforeach()
