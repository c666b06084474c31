# qn_use_test_data(<module>): the tests of the module read the images of Debian packages
# (tools/fetch-test-data.sh unpacks them into the build tree, once, at configure time) and share
# the reader test support of tests/formats. QN_TEST_DATA_DIR names the unpacked tree; a test
# whose file is missing because the download failed skips.
function(qn_use_test_data name)
    if(NOT TARGET test_${name})
        return()
    endif()
    set(data_dir ${CMAKE_BINARY_DIR}/testdata)
    get_property(fetched GLOBAL PROPERTY QN_TEST_DATA_FETCHED)
    if(NOT fetched)
        execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/fetch-test-data.sh ${data_dir}
                        RESULT_VARIABLE ignored)
        set_property(GLOBAL PROPERTY QN_TEST_DATA_FETCHED TRUE)
    endif()
    target_compile_definitions(test_${name} PRIVATE QN_TEST_DATA_DIR="${data_dir}/root")
    target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/formats)
    target_link_libraries(test_${name} PRIVATE GDAL::GDAL)
endfunction()
