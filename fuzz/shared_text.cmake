# The shared library's tokenizer and info strings: text from files, peers and the console.
dvx_fuzz(shared_text shared_text_fuzz.cpp dvx_shared)
