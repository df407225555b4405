/* The shipped server executable: one process that embeds the Python runtime
 * of `_internal/` beside it and runs `tallowick.main` with its own arguments,
 * as a frozen server binary does. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int fail_status(PyConfig* config, PyStatus status) {
  PyConfig_Clear(config);
  if (PyStatus_IsExit(status)) return status.exitcode;
  Py_ExitStatusException(status);
  return 1; /* not reached */
}

int main(int argc, char** argv) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    fprintf(stderr, "tallowick-server: cannot find its own executable\n");
    return 1;
  }
  exe[n] = '\0';
  char home[PATH_MAX + 16];
  snprintf(home, sizeof home, "%s/_internal", dirname(exe));

  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  /* Our own arguments are the server's, never interpreter options; the
   * working directory (a workspace) is not put on the module path. */
  config.parse_argv = 0;
  config.safe_path = 1;
  PyStatus status = PyConfig_SetBytesString(&config, &config.home, home);
  if (PyStatus_Exception(status)) return fail_status(&config, status);
  /* The server package lives in the runtime's home itself. */
  status = PyConfig_SetBytesString(&config, &config.pythonpath_env, home);
  if (PyStatus_Exception(status)) return fail_status(&config, status);
  status = PyConfig_SetString(&config, &config.run_module, L"tallowick.main");
  if (PyStatus_Exception(status)) return fail_status(&config, status);
  status = PyConfig_SetBytesArgv(&config, argc, argv);
  if (PyStatus_Exception(status)) return fail_status(&config, status);
  status = Py_InitializeFromConfig(&config);
  if (PyStatus_Exception(status)) return fail_status(&config, status);
  PyConfig_Clear(&config);
  return Py_RunMain();
}
