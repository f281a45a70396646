// Program entry of drovack_dvx.
int main() { return 0; }
