# The window layer, shared memory, shell launch, text and C runtime services.
target_sources(velnor_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ChildEnvironment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Crt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Diagnostics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostWarnings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LastError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModalCloser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Modules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NamedMutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NamedObjects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeDir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SharedMemory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Utf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WideFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowCopyData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowDirectory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowQuota.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Windows.cpp
)
