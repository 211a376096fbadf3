# Warnings for Ruvo's own sources (JUCE's module sources keep JUCE's settings).
add_library(ruvo_warnings INTERFACE)
target_compile_options(ruvo_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(RUVO_WARNINGS_AS_ERRORS)
    target_compile_options(ruvo_warnings INTERFACE -Werror)
endif()
