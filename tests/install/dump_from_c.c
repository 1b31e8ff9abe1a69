/* A model written in C that links the installed dump routine through pkg-config k4gdump: one
 * dataset written, one refused with a status instead of the end of the program. Exit status 0
 * when both answered as they should. */
#include <k4g/k4g.h>
#include <k4g/k4gdump.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  const int snx = 3, sny = 2, snz = 2, nvar = 1;
  const float x[3] = {0.0f, 1.0f, 2.0f}, y[2] = {0.0f, 1.0f};
  const float rising[2] = {0.1f, 0.5f}, falling[2] = {0.5f, 0.1f};
  const float time = 60.0f;
  float field[12];
  char name[20], varname[10];
  k4gstruct *v;
  int i, ok;

  for (i = 0; i < 12; ++i) field[i] = (float)i;
  memset(varname, ' ', sizeof varname);
  varname[0] = 'q';
  memset(name, ' ', sizeof name);
  memcpy(name, "c_model.k4g", 11);
  ok = k4gdumpstat_(name, &snx, &sny, &snz, &nvar, x, y, rising, &time, varname, field, sizeof name,
                    sizeof varname);
  if (ok != 1) return 1;
  memcpy(name, "falling.k4g", 11);
  if (k4gdumpstat_(name, &snx, &sny, &snz, &nvar, x, y, falling, &time, varname, field, sizeof name,
                   sizeof varname) != 0)
    return 1;

  v = k4gOpenFile("c_model.k4g", NULL);
  if (v == NULL) return 1;
  ok = v->Nr == sny && v->Nc == snx && v->Nl[0] == snz && strcmp(v->VarName[0], "q") == 0;
  k4gCloseFile(v);
  k4gFreeStruct(v);
  puts(ok ? "c model: dataset written, refusal answered" : "c model: wrong dataset");
  return ok ? 0 : 1;
}
