# option_from_environment(NAME DOC): a boolean cache option that the
# environment variable of the same name sets whenever it is set, at every
# configure, an existing cache included. A plain option() reads its default
# once, so a build directory configured before would keep the old value
# however the variable is set now (and CI would test without what it asks
# for). Unset, the variable leaves the option as the cache or -D has it.
function(option_from_environment name doc)
  if(DEFINED ENV{${name}})
    if("$ENV{${name}}")
      set(value ON)
    else()
      set(value OFF)
    endif()
    set(${name} ${value} CACHE BOOL "${doc}" FORCE)
  else()
    option(${name} "${doc}" OFF)
  endif()
endfunction()
