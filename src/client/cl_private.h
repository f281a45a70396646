// The split form of a private server line, for the client and its tests.
#pragma once

enum cl_private_code_t : int {
    PRIV_NONE = 0,
    PRIV_DLR = 1,
    PRIV_CMP = 2,
    PRIV_ERROR = 3,
    PRIV_MODSTACK = 4,
    PRIV_RGT = 5,
    PRIV_FPS = 6,
    PRIV_UPD = 7,
    PRIV_SNP = 8,
    PRIV_OTHER = 9,
};

struct cl_private_command_t {
    int code;
    int value1;
    int value2;
    char text[256];
};

// The code of a line (0: not a private line) with its values.
int CL_SplitPrivateCommand(const char* line, cl_private_command_t* out);
