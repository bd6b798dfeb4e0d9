// Prepended to the Node test programs: the program's environment gets
// QV_KERNELS from Node's, so one build runs the lock with every variant.
Module['preRun'] = [function () {
  if (process.env.QV_KERNELS) ENV['QV_KERNELS'] = process.env.QV_KERNELS;
}];
