# velkor_library(<name> DEPS <targets...>)
# One static library per source directory, built from every .cpp in it (header-only when it has none).
# Headers are included from the repository root ("src/detection/scan.hpp"), but each library exports
# an include root of its own that holds only its own directory, so that a header of a library that is
# not linked cannot be included: the build enforces the layering.
function(velkor_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include_roots/${name})
  get_filename_component(link_parent ${root}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${relative} SYMBOLIC)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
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
