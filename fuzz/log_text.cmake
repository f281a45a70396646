# Level specifications, quoting, line assembly and line formatting of the structured log.
dvx_fuzz(log_text log_text_fuzz.cpp log_fuzz_shims.cpp src/common/log.cpp src/sys/sys_time.cpp
         src/shared/text.cpp src/shared/hooks.cpp)
