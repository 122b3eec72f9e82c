/* A stand-in LDAP library for the binding's tests: every function that the
   binding needs by name, none of them working, and no sasl_version. Built
   once as is and once without ldap_value_free. */

#define STUB(name) \
  void name(void);  \
  void name(void) {}

STUB(ldap_err2string)
STUB(ldap_first_attribute)
STUB(ldap_first_message)
STUB(ldap_get_dn)
STUB(ldap_get_values_len)
STUB(ldap_initialize)
STUB(ldap_memfree)
STUB(ldap_msgfree)
STUB(ldap_msgtype)
STUB(ldap_next_attribute)
STUB(ldap_next_message)
STUB(ldap_parse_reference)
STUB(ldap_parse_result)
STUB(ldap_result)
STUB(ldap_sasl_bind_s)
STUB(ldap_sasl_interactive_bind_s)
STUB(ldap_search_ext)
STUB(ldap_set_option)
STUB(ldap_start_tls_s)
STUB(ldap_unbind)
#ifndef ZEL_SHIM_LACKS_VALUE_FREE
STUB(ldap_value_free)
#endif
STUB(ldap_value_free_len)
STUB(ber_free)

/* No API information: the binding logs no library line. */
int ldap_get_option(void* ld, int option, void* out);
int ldap_get_option(void* ld, int option, void* out) {
  (void)ld;
  (void)option;
  (void)out;
  return -1;
}
