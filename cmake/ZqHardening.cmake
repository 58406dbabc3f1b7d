# The hardening Debian builds its packages with (dpkg-buildflags with
# hardening=+all): stack protector, fortified libc calls, read-only
# relocations bound at load time. Applied to what ships (the libraries and
# the tools), so that the packages carry it whatever flags the build was
# configured with.
#
#   zq_harden(TARGET...)
#
# _FORTIFY_SOURCE needs the optimizer (glibc warns without it, which
# -Werror turns into an error), so Debug builds go without it; and the
# sanitizer and fuzzing builds check those calls themselves.
function(zq_harden)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -fstack-protector-strong)
    if(NOT ZQ_SANITIZE AND NOT ZQ_TSAN AND NOT ZQ_FUZZ)
      # -U first: a toolchain that defines it already must not see it twice.
      target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
    endif()
  endforeach()
endfunction()
