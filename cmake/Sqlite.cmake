# The SQLite amalgamation fetched by scripts/bootstrap (Debian's SQLite is too old for the store).
# Built once as a plain C library, optimised and never instrumented, with the features the store uses.
set(TOVIK_SQLITE_DIR ${CMAKE_SOURCE_DIR}/.cache/sqlite)
if(EXISTS ${TOVIK_SQLITE_DIR}/sqlite3.c)
  add_library(sqlite3_amalgamation STATIC ${TOVIK_SQLITE_DIR}/sqlite3.c)
  target_include_directories(sqlite3_amalgamation SYSTEM PUBLIC ${TOVIK_SQLITE_DIR})
  target_compile_definitions(sqlite3_amalgamation
    PRIVATE SQLITE_ENABLE_FTS5 SQLITE_THREADSAFE=1 SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0
            SQLITE_OMIT_LOAD_EXTENSION SQLITE_OMIT_DEPRECATED SQLITE_USE_URI=0 SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
            SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_MAX_EXPR_DEPTH=1000 SQLITE_SECURE_DELETE
    PUBLIC SQLITE_OMIT_LOAD_EXTENSION)
  target_compile_options(sqlite3_amalgamation PRIVATE -O2 -w)
  set_target_properties(sqlite3_amalgamation PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(sqlite3_amalgamation PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
else()
  message(WARNING "SQLite amalgamation missing: run scripts/bootstrap")
endif()
