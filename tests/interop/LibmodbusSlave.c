/* A Modbus RTU slave built on libmodbus, used as an independent peer for the control.
 *
 *   tolvane_libmodbus_slave DEVICE [ID]
 *
 * Serves all four tables, 65536 entries each, on DEVICE (8 data bits, no parity, 1 stop bit).
 * Standard input carries commands, one a line, each answered by one line on standard output:
 *   set TABLE ADDRESS VALUE...  ->  ok
 *   get TABLE ADDRESS COUNT     ->  TABLE ADDRESS v1 v2 ...   (decimal, registers unsigned)
 * where TABLE is co, di, hr or ir. "error <what>" answers a bad command. Commands are handled
 * between requests only, so a table read after a transaction has ended sees its effect. The
 * program prints "ready" once the device is open and ends when standard input closes.
 */
#include <errno.h>
#include <modbus.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kTableSize = 65536 };

static modbus_mapping_t* mapping;

/* The entry of a table as an unsigned value; -1 for an unknown table name. */
static int table_kind(const char* name) {
  if (strcmp(name, "co") == 0) return 0;
  if (strcmp(name, "di") == 0) return 1;
  if (strcmp(name, "hr") == 0) return 2;
  if (strcmp(name, "ir") == 0) return 3;
  return -1;
}

static unsigned read_entry(int kind, long address) {
  switch (kind) {
    case 0:
      return mapping->tab_bits[address];
    case 1:
      return mapping->tab_input_bits[address];
    case 2:
      return mapping->tab_registers[address];
    default:
      return mapping->tab_input_registers[address];
  }
}

static void write_entry(int kind, long address, long value) {
  switch (kind) {
    case 0:
      mapping->tab_bits[address] = value != 0;
      break;
    case 1:
      mapping->tab_input_bits[address] = value != 0;
      break;
    case 2:
      mapping->tab_registers[address] = (uint16_t)value;
      break;
    default:
      mapping->tab_input_registers[address] = (uint16_t)value;
      break;
  }
}

static void handle_command(char* line) {
  char* save = NULL;
  const char* verb = strtok_r(line, " \t\r\n", &save);
  const char* table = strtok_r(NULL, " \t\r\n", &save);
  const char* first = strtok_r(NULL, " \t\r\n", &save);
  if (verb == NULL || table == NULL || first == NULL) {
    printf("error usage: set|get TABLE ADDRESS ...\n");
    return;
  }
  int kind = table_kind(table);
  long address = strtol(first, NULL, 0);
  if (kind < 0 || address < 0 || address >= kTableSize) {
    printf("error bad table or address\n");
    return;
  }
  if (strcmp(verb, "set") == 0) {
    const char* value;
    long at = address;
    while ((value = strtok_r(NULL, " \t\r\n", &save)) != NULL) {
      if (at >= kTableSize) {
        printf("error past the end of the table\n");
        return;
      }
      write_entry(kind, at++, strtol(value, NULL, 0));
    }
    printf("ok\n");
  } else if (strcmp(verb, "get") == 0) {
    const char* count_text = strtok_r(NULL, " \t\r\n", &save);
    long count = count_text ? strtol(count_text, NULL, 0) : 1;
    if (count < 0 || address + count > kTableSize) {
      printf("error past the end of the table\n");
      return;
    }
    printf("%s %ld", table, address);
    for (long i = 0; i < count; ++i) printf(" %u", read_entry(kind, address + i));
    printf("\n");
  } else {
    printf("error unknown command %s\n", verb);
  }
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s DEVICE [ID]\n", argv[0]);
    return 2;
  }
  int id = argc == 3 ? atoi(argv[2]) : 1;
  modbus_t* ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
  if (ctx == NULL || modbus_set_slave(ctx, id) != 0 || modbus_connect(ctx) != 0) {
    fprintf(stderr, "cannot serve %s: %s\n", argv[1], modbus_strerror(errno));
    return 1;
  }
  mapping = modbus_mapping_new(kTableSize, kTableSize, kTableSize, kTableSize);
  if (mapping == NULL) {
    fprintf(stderr, "cannot allocate the tables: %s\n", modbus_strerror(errno));
    return 1;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready\n");

  /* Commands are read with read(2), not stdio, so that none waits in a buffer poll cannot see. */
  static char pending[1 << 17];
  size_t held = 0;
  uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
  struct pollfd fds[2] = {{modbus_get_socket(ctx), POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      ssize_t got = read(0, pending + held, sizeof pending - 1 - held);
      if (got <= 0) break;
      held += (size_t)got;
      char* end;
      while ((end = memchr(pending, '\n', held)) != NULL) {
        *end = '\0';
        handle_command(pending);
        size_t used = (size_t)(end - pending) + 1;
        memmove(pending, end + 1, held - used);
        held -= used;
      }
      if (held == sizeof pending - 1) held = 0; /* an endless line: drop it */
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
    if (fds[0].revents & POLLIN) {
      int length = modbus_receive(ctx, query);
      /* 0: a request for another slave; -1: a damaged request, which a slave leaves unanswered. */
      if (length > 0) modbus_reply(ctx, query, length, mapping);
    }
  }
  modbus_mapping_free(mapping);
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}
