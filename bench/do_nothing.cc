// do_nothing: returns at once. Timed under Wine beside kestrane.exe, its run
// is what starting a program costs there, which the comparison with the
// Linux build takes out.
int main() { return 0; }
