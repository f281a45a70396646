# The shared library's tokenizer and info strings: text from files, peers and the console.
dvx_fuzz(shared_text shared_text_fuzz.cpp src/shared/text.cpp src/shared/hooks.cpp)
