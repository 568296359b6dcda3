# velkor_library(<name> DEPS <targets...>)
# One static library per source directory, built from every .cpp in it. The include root is the
# repository root, so headers are included as "src/detection/scan.hpp" or "core/engine/sequence.hpp".
# A directory without sources yet gives a header-only (INTERFACE) library.
function(velkor_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# velkor_allow_string_concat(<target>)
# g++ 12 at -O3 reports -Wrestrict inside std::string's operator+ (a false positive of that release);
# a target whose code builds strings that way turns the warning off for itself with this call.
function(velkor_allow_string_concat target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
