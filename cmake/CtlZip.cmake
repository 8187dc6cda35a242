# cmake -DEXE=... -DREADME=... -DLICENSE=... -DSTAGE=dir -DZIP=file -P CtlZip.cmake
# Packs qx71ctl.exe with the README's command-line part (from its "## qx71ctl" heading up to the
# next part that is not about qx71ctl, "## Language") and the licence, as text files with Windows
# line ends so that any editor there shows them right.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(COPY ${EXE} DESTINATION ${STAGE})

file(READ ${README} readme)
string(FIND "${readme}" "\n## qx71ctl" start)
string(FIND "${readme}" "\n## Language" end)
if(start EQUAL -1 OR end EQUAL -1 OR end LESS start)
    message(FATAL_ERROR "${README} has no \"## qx71ctl\" part followed by \"## Language\"")
endif()
math(EXPR length "${end} - ${start} - 1")
math(EXPR start "${start} + 1")
string(SUBSTRING "${readme}" ${start} ${length} part)
string(REPLACE "\r\n" "\n" part "${part}")
string(REPLACE "\n" "\r\n" part "${part}")
file(WRITE ${STAGE}/qx71ctl-README.txt "${part}\r\n")

file(READ ${LICENSE} licence)
string(REPLACE "\r\n" "\n" licence "${licence}")
string(REPLACE "\n" "\r\n" licence "${licence}")
file(WRITE ${STAGE}/LICENSE.txt "${licence}")

file(REMOVE ${ZIP})
get_filename_component(exe_name ${EXE} NAME)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${exe_name}
                        qx71ctl-README.txt LICENSE.txt
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot write ${ZIP}")
endif()
