# The host's sources compiled in groups, one unit each (a unity build): the
# host's headers and the standard library's are read once per group instead
# of once per file.  A group holds sources whose file-local helpers do not
# share names; the others compile alone.  Used for the host library and for
# the fuzz preset's instrumented copy of it.
function(vak_host_unity target)
  set(h ${CMAKE_SOURCE_DIR}/host)
  set(groups
    "core_a:core/vh_format core/vh_host core/vh_loader core/vh_log core/vh_messages core/vh_notices core/vh_options core/vh_platform"
    "core_b:core/vh_pool core/vh_service core/vh_step core/vh_store core/vh_trace core/vh_vectors"
    "dataset_a:dataset/vh_dsfile dataset/vh_dsfile_library dataset/vh_dsfile_read dataset/vh_dsfile_write dataset/vh_engine dataset/vh_engine_options dataset/vh_names dataset/vh_scanner"
    "dataset_b:dataset/vh_engine_read dataset/vh_library"
    "files_a:files/vh_files files/vh_files_io")
  foreach(group IN LISTS groups)
    string(REPLACE ":" ";" parts "${group}")
    list(GET parts 0 name)
    list(GET parts 1 stems)
    string(REPLACE " " ";" stems "${stems}")
    set(files)
    foreach(stem IN LISTS stems)
      list(APPEND files ${h}/${stem}.cpp)
    endforeach()
    set_source_files_properties(${files} PROPERTIES UNITY_GROUP ${name})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
