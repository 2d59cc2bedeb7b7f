/* Calls exported by the TI TPPSS core module (tppss_core) to the drivers that use the
 * transport-stream block: the I2T event control, the event map, the DMA event control and the
 * TS output port control. Each answers 0, or non-zero when the setting is refused. */
#ifndef TPPSS_CORE_H
#define TPPSS_CORE_H

#ifdef __cplusplus
extern "C" {
#endif

int tppss_set_toxctl(int tso_id, int src, int tpp_num, int to_en, int ser, int lsb, int dclk_edge, int pval_pol,
                     int bstrt_pol, int pacerr_pol, int ts_ins, int timed_out, int bstrt_len, int null_insert);
int tppss_set_i2t_evtctl(int evt_id, int reset, int enable, int timed_oe, int pkt_192);
int tppss_set_i2t_evtmap(int evt_id, int evt_map);
int tppss_set_dma_evtctl(int evt_id, int value);

#ifdef __cplusplus
}
#endif

#endif
