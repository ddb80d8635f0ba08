# The program itself: the entry point of this platform and the start-up sequence.
set(ZENDREL_APP_SOURCES app/entry_${ZENDREL_PLATFORM}.cpp app/startup.cpp)
