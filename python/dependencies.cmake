# Looks for what the Python module needs, for Debian's own interpreter: a
# python3 that comes first on PATH (pyenv's, a virtualenv's) sees neither
# Debian's pybind11 nor its numpy. Sets stackvm_python_found, and
# stackvm_python_missing to what is not there.
if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter the module is built for")
endif()
set(PYBIND11_FINDPYTHON ON)

set(stackvm_python_found OFF)
set(stackvm_python_missing "")
find_package(Python 3.8 COMPONENTS Interpreter Development.Module QUIET)
if(NOT Python_FOUND)
  set(stackvm_python_missing "Python 3 and its headers (python3-dev)")
else()
  # Only now: pybind11's own search for Python fails hard where there is none.
  find_package(pybind11 2.6 CONFIG QUIET)
  if(NOT pybind11_FOUND)
    set(stackvm_python_missing "pybind11 (pybind11-dev)")
  else()
    execute_process(COMMAND ${Python_EXECUTABLE} -c "import numpy"
      RESULT_VARIABLE stackvm_numpy_status OUTPUT_QUIET ERROR_QUIET)
    if(NOT stackvm_numpy_status EQUAL 0)
      set(stackvm_python_missing "numpy for ${Python_EXECUTABLE} (python3-numpy)")
    else()
      set(stackvm_python_found ON)
    endif()
  endif()
endif()
