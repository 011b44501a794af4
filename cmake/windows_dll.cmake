# PEL32.dll: the library as the Windows DLL, with its import library, fixed
# export ordinals and a version resource. Included by the top CMakeLists.txt
# for Windows targets.
enable_language(RC)

set_target_properties(pel32 PROPERTIES OUTPUT_NAME PEL32 PREFIX "")
target_link_libraries(pel32 PRIVATE ws2_32)
# The library's objects define the functions the header declares; callers of
# the DLL see them imported.
target_compile_definitions(pel32_objects PRIVATE PEL32_BUILD)
target_compile_definitions(pel32_internal PUBLIC PEL32_BUILD)
target_link_libraries(pel32_internal PUBLIC ws2_32)

# The version resource.
configure_file(${PROJECT_SOURCE_DIR}/windows/PEL32.rc.in ${PROJECT_BINARY_DIR}/PEL32.rc @ONLY)
target_sources(pel32 PRIVATE ${PROJECT_BINARY_DIR}/PEL32.rc)

# The export list: windows/PEL32.def names the functions as 32-bit Windows
# decorates them; the 64-bit list is the same without the decoration.
set(PEL32_DEF_SOURCE ${PROJECT_SOURCE_DIR}/windows/PEL32.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PEL32_DEF_SOURCE})
file(READ ${PEL32_DEF_SOURCE} def_text)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(PEL32_DEF ${PEL32_DEF_SOURCE})
  # The DLL exports the plain names...
  target_link_options(pel32 PRIVATE -Wl,--kill-at)
  # ...and the import library maps the decorated names C callers reference
  # to them; the linker's own would hold the plain names only.
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "32-bit Windows build: set CMAKE_DLLTOOL (the toolchain file does)")
  endif()
  add_custom_command(TARGET pel32 POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -d ${PEL32_DEF} -D PEL32.dll -k -l $<TARGET_LINKER_FILE:pel32>
    COMMENT "Import library of PEL32.dll with the decorated names")
else()
  string(REGEX REPLACE "@[0-9]+ @" " @" def_text "${def_text}")
  set(PEL32_DEF ${PROJECT_BINARY_DIR}/PEL32.def)
  file(WRITE ${PEL32_DEF} "${def_text}")
endif()
target_sources(pel32 PRIVATE ${PEL32_DEF})

# The DLL-level test: a C program that loads PEL32.dll by name and calls every
# function through GetProcAddress (scripts/windows/dll-test-wine.sh runs it).
add_executable(dll_call_test ${PROJECT_SOURCE_DIR}/tests/dll/dll_call_test.c)
target_include_directories(dll_call_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
add_dependencies(dll_call_test pel32)
