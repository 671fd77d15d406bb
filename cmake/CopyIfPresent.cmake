# cmake -DSRC=dir -DDST=dir -P CopyIfPresent.cmake
# Copies SRC to DST when SRC exists; says so when it does not (npm ci not run yet).
if(EXISTS "${SRC}")
  file(COPY "${SRC}/" DESTINATION "${DST}")
else()
  message(STATUS "Not copying ${SRC}: run scripts/install-deps.sh to fetch the npm packages")
endif()
