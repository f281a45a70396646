# Level specifications, quoting, line assembly and line formatting of the structured log.
dvx_fuzz(log_text log_text_fuzz.cpp dvx_common)
