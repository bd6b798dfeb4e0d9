// The subcommands of `qvmoc`, in the order the help lists them.  Each line
// names a file commands/NAME_command.cpp that defines add_NAME_command.
// No include guard: command.h and main.cpp read it with their own QV_COMMAND.
QV_COMMAND(enrol)
QV_COMMAND(verify)
QV_COMMAND(validate)
QV_COMMAND(decode)
QV_COMMAND(features)
QV_COMMAND(inspect)
QV_COMMAND(synth)
QV_COMMAND(compare)
QV_COMMAND(eval)
QV_COMMAND(bench)
#if defined(QVMOC_WITH_FPRINT)
QV_COMMAND(devices)
QV_COMMAND(capture)
#endif
#if defined(QVMOC_WITH_PCSC)
QV_COMMAND(card)
#endif
