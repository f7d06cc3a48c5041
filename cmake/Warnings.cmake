# The warnings every target of the project builds with. Each target links vorbel_warnings
# (PRIVATE), so the options reach only its own sources: Qt's and the system's headers, included as
# system headers, stay out of them, and so do the targets that Qt generates.
add_library(vorbel_warnings INTERFACE)
target_compile_options(vorbel_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast
    -Wnon-virtual-dtor -Woverloaded-virtual $<$<BOOL:${VORBEL_WERROR}>:-Werror>)

# vorbel_check_warnings(<folder>): fails the configuration when a target that compiles code of the
# project, defined in <folder> or below it, does not link vorbel_warnings.
function(vorbel_check_warnings folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(libraries ${target} LINK_LIBRARIES)
        if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$"
           AND NOT "vorbel_warnings" IN_LIST libraries)
            message(FATAL_ERROR "${target} (${folder}) does not link vorbel_warnings")
        endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(subfolder IN LISTS subfolders)
        vorbel_check_warnings(${subfolder})
    endforeach()
endfunction()
